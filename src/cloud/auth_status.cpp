#include "cloud/auth_status.h"
