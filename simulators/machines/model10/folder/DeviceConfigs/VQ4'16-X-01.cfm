// VQ4'16-X-01: the simulated device keeps its factory settings; nothing to send
