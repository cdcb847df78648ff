// A library that loads but has no GetMeta: the host must refuse it.
extern "C" __attribute__((visibility("default"))) int GetMetaData() { return 1; }
