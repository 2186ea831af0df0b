// IA32 binding: the store's token numbers are the image's own constant record
// (StoreTokensIa32.cpp), in its read-only data, where a platform build patches them.
#pragma once

#include "StoreTokenNumbers.h"

extern const volatile StoreTokenNumbers ImageStoreTokens;
