#include "cloud/sign_in.h"
