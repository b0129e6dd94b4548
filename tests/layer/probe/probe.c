/* A library the loader tests load by its Windows name. */
int ProbeValue(void) { return 4711; }
