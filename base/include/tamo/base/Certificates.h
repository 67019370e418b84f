#pragma once
// The owners of certificate stores and certificate contexts (crypt32). Beside Handles.h rather than
// in it: the build leaves wincrypt.h out of windows.h (WIN32_LEAN_AND_MEAN), and most callers need none.
#include <windows.h>
#include <wincrypt.h>

#include "tamo/base/Handles.h"

namespace tamo {

struct TCertStoreTraits : TNullIsInvalid<HCERTSTORE> {
    static void Close(Handle h) { ::CertCloseStore(h, 0); }
};

struct TCertContextTraits : TNullIsInvalid<PCCERT_CONTEXT> {
    static void Close(Handle h) { ::CertFreeCertificateContext(h); }
};

struct TCertChainTraits : TNullIsInvalid<PCCERT_CHAIN_CONTEXT> {
    static void Close(Handle h) { ::CertFreeCertificateChain(h); }
};

struct TCertChainEngineTraits : TNullIsInvalid<HCERTCHAINENGINE> {
    static void Close(Handle h) { ::CertFreeCertificateChainEngine(h); }
};

using TUniqueCertStore = TUniqueHandle<TCertStoreTraits>;
using TUniqueCertContext = TUniqueHandle<TCertContextTraits>;
using TUniqueCertChain = TUniqueHandle<TCertChainTraits>;
using TUniqueCertChainEngine = TUniqueHandle<TCertChainEngineTraits>;

}  // namespace tamo
