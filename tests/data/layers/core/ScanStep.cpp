// The runtime reaching up for the main window: refused.
#include "TMain.h"
