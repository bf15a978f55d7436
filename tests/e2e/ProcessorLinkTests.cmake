# The processor finding, pairing with and following devices by itself.
