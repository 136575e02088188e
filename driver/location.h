// The usage text's paragraph on the driver, which differs between platforms.
#pragma once

// One paragraph, lines ending in '\n': where this platform's program finds its driver.
const char *DriverLocationText(void);
