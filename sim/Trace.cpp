// Placeholder: replaced by the trace recorder.
#include "sim/Trace.h"
