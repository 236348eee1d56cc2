// A runtime that is there but cannot be loaded: the library it needs is not installed.
extern "C" int ProbeDepValue();

extern "C" [[gnu::visibility("default")]] int ProbeWhere() {
  return ProbeDepValue();
}
