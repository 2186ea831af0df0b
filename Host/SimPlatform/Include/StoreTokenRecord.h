// Host binding: the store's token numbers the library calls with, set by the harness
// (SimPlatform::Options::Tokens) as a platform build would patch them into an image.
#pragma once

#include "StoreTokenNumbers.h"

extern volatile StoreTokenNumbers ImageStoreTokens;
