/* The smallest Windows program, signed or not by tests/signing. */
int main(void) { return 0; }
