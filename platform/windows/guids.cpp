// Defines, once, every interface and class identifier the player names.
#define INITGUID
#include "platform.h"
