// A library the test runtime zbneedsdep needs, built where the loader does not look.
extern "C" int ProbeDepValue() {
  return 3;
}
