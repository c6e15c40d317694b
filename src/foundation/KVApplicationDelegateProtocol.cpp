/*
 * Keeps the process-wide delegate pointer in an atomic, so threads may read it while another
 * replaces it.
 */
#include "foundation/KVApplicationDelegateProtocol.h"

#include <atomic>

namespace {
std::atomic<KVApplicationDelegateProtocol *> gDelegate{nullptr};
}

KVApplicationDelegateProtocol *KVApplicationDelegateProtocol::shared()
{
    return gDelegate.load();
}

void KVApplicationDelegateProtocol::setShared(KVApplicationDelegateProtocol *delegate)
{
    gDelegate.store(delegate);
}
