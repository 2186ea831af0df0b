// The image's store token numbers, with the built-in numbers as defaults. Constant data:
// the build merges it into the code section, so it runs in place with the code, and a
// platform build patches the numbers in the PE32 file before it makes the TE image.
#include "PlatformAccess.h"
#include "StoreTokenRecord.h"

extern const volatile StoreTokenNumbers ImageStoreTokens = {
    {StoreTokenSignature[0], StoreTokenSignature[1], StoreTokenSignature[2], StoreTokenSignature[3],
     StoreTokenSignature[4], StoreTokenSignature[5], StoreTokenSignature[6], StoreTokenSignature[7]},
    TokenBoardId,
    TokenPcieBase,
    TokenSegmentTable};
