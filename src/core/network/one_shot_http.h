#pragma once
// One HTTP/1.1 request on a connection of its own, sent exactly once.
//
// Qt's client sends a request again by itself when its connection closes
// before any answer came. For a request that books something on the peer
// (a fiscal receipt) that second copy is a second booking, so this client
// writes the request once and reports a dropped connection as a failure.
// Plain "http" only (the fiscal modules listen on the local network).
//
// Contract as PeerHttp: nothing is thrown; the reply says what went wrong,
// a status outside 200..299 is a failure of kind badResponse that keeps the
// answer, and the time-outs are those of PeerTimeouts. With `late`, a
// request past its receive time-out keeps listening for `timeouts.late` and
// hands an answer that is whole by then to `late`.

#include "core/network/peer_http.h"

namespace OneShotHttp {

QCoro::Task<PeerHttpReply> send(QByteArray method, QUrl url, std::optional<QByteArray> body,
                                QList<QPair<QByteArray, QByteArray>> headers, PeerTimeouts timeouts,
                                PeerHttp::LateAnswer late = {});

// The answer in `data` once it is whole (status line, headers and a body
// of its Content-Length or its last chunk); none while more is to come.
// `closed`: the peer closed the connection, so a body without a length
// ends here.
std::optional<PeerHttpReply> parseAnswer(const QByteArray& data, bool closed);

} // namespace OneShotHttp
