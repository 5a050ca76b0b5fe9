// A stand-in link router for the install tests: only its version resource matters.
int wmain() { return 0; }
