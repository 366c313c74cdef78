#pragma once
// Records what reaches the crash log while it lives: installs itself as the
// crash sink and puts the one before back when it goes.

#include "core/utils/async.h"

#include <QStringList>

class CrashCapture : public CrashSink {
public:
    CrashCapture() : _previous(Async::crashSink()) { Async::setCrashSink(this); }
    ~CrashCapture() override { Async::setCrashSink(_previous); }
    CrashCapture(const CrashCapture&) = delete;
    CrashCapture& operator=(const CrashCapture&) = delete;

    void report(const QString& source, const QString& message, const QVariantMap&) override
    {
        sources << source;
        lines << source + QStringLiteral(": ") + message;
    }

    QStringList sources;
    // "source: message" per report.
    QStringList lines;

private:
    CrashSink* _previous;
};
