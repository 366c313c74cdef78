#pragma once
// Stored form of employee PINs: a salted PBKDF2-HMAC-SHA256 hash in one
// tagged text that also names the salt and the work factor,
//
//     pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>
//
// The till uses one salt for all its employees, so checking a typed PIN
// against every employee costs one hash. A stored text without the tag is a
// PIN kept in clear by an older version; it still matches, and the employee
// store hashes it on the next save.

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace PinHash {

struct Params {
    QByteArray salt;
    int iterations = 0;

    bool operator==(const Params&) const = default;
};

// True when the text carries the hash tag (well formed or not).
bool isTagged(const QString& stored);
// Salt and work factor of a well-formed tagged text; none for a clear value
// or a damaged tag.
std::optional<Params> paramsOf(const QString& stored);
// The tagged text of `pin` hashed with the given salt and work factor.
QString hash(const QString& pin, const Params& params);
// Whether a typed PIN matches a stored text: a tagged text by its hash
// (a damaged one matches nothing), a clear value by equality. An empty PIN
// matches nothing.
bool matches(const QString& stored, const QString& pin);
// As matches, the hash computed on a worker thread: the loop goes on
// serving the screen and the network meanwhile.
QCoro::Task<bool> matchesOffLoop(QString stored, QString pin);
// As matches, with the typed PIN already hashed under the stored text's
// parameters (so a caller checking many texts hashes once per salt).
bool hashEquals(const QString& stored, const QString& typedHash);

// A new random salt of 16 bytes.
QByteArray newSalt();
// Work factor of newly made salts. Tests lower it to stay fast.
int defaultIterations();
void setDefaultIterations(int iterations);

// A PIN that may be set: exactly four ASCII digits.
bool isWellFormed(const QString& pin);

} // namespace PinHash
