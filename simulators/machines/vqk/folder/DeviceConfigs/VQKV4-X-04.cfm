// VQKV4-X-04: the simulated motor keeps its factory data; nothing to send
