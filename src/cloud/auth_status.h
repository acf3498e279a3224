#pragma once
// Session status against the service, and signing out.
