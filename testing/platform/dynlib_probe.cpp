// A library for the loader tests to load.
#include "qv/export.h"

QV_EXTERN_C int ProbeValue() { return 42; }
