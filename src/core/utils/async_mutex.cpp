#include "core/utils/async_mutex.h"

#include <QTimer>

void AsyncMutex::unlock()
{
    if (_waiting.empty()) {
        _locked = false;
        return;
    }
    const std::coroutine_handle<> next = _waiting.front();
    _waiting.pop_front();
    // The lock stays taken: it passes straight to `next`.
    QTimer::singleShot(0, [next] { next.resume(); });
}
