/* A library that says which build of it was loaded. */
int lxsig_which(void) { return LXSIG_WHICH; }
