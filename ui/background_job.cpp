// SPDX-License-Identifier: Apache-2.0
#include "background_job.h"

// Carries a wake-up across threads: wake() only queues onWake, which the event loop runs later.
JobWakeUp::JobWakeUp(std::function<void()> onWake) {
    connect(this, &JobWakeUp::woken, this, std::move(onWake), Qt::QueuedConnection);
}

void JobWakeUp::wake() {
    emit woken(QPrivateSignal());
}
