#pragma once
// The browser's return to the loopback listener: the request check, the page
// language and the answer page.
