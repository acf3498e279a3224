#include "cloud/browser_callback.h"
