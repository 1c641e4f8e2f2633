// VQKR8-X-03: the simulated motor keeps its factory data; nothing to send
