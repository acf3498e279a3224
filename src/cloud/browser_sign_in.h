#pragma once
// Signing in through the system browser with a loopback callback.
