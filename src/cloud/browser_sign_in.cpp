#include "cloud/browser_sign_in.h"
