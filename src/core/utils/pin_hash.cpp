/*
 * Turns PINs into tagged hash texts and checks typed PINs against them. Stored texts are taken
 * apart by parse and hashes computed by derive; matches joins the two, while hashEquals compares
 * two finished texts without hashing again. matchesOffLoop moves the costly case of matches to a
 * worker thread. The one piece of mutable shared state is the default iteration count, which
 * neither hashing nor checking reads: they take the count from Params or from the stored text.
 */
#include "core/utils/pin_hash.h"

#include "core/utils/async.h"
#include "core/utils/clock.h"

#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

const QString kTag = QStringLiteral("pbkdf2-sha256");
constexpr int kHashBytes = 32;
constexpr int kSaltBytes = 16;
// Bounds the count read from a stored text, so that a damaged number is refused instead of keeping
// derive busy for very long.
constexpr int kMaxIterations = 10'000'000;
int g_defaultIterations = 100'000;

struct Parsed {
    PinHash::Params params;
    QByteArray digest;
};

std::optional<Parsed> parse(const QString& stored)
{
    // Base64 contains no '$', so a whole text splits into exactly four parts: tag, iterations,
    // salt and hash.
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != kTag)
        return std::nullopt;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1 || iterations > kMaxIterations)
        return std::nullopt;
    // With the abort option a stray character makes the decoding fail; the default would skip it
    // and yield different bytes.
    const auto salt = QByteArray::fromBase64Encoding(parts[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto digest = QByteArray::fromBase64Encoding(parts[3].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || salt.decoded.isEmpty() || !digest || digest.decoded.size() != kHashBytes)
        return std::nullopt;
    return Parsed{{salt.decoded, iterations}, digest.decoded};
}

QByteArray derive(const QString& pin, const PinHash::Params& params)
{
    const QByteArray secret = pin.toUtf8();
    QByteArray out(kHashBytes, '\0');
    const int ok = PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()),
                                     reinterpret_cast<const unsigned char*>(params.salt.constData()),
                                     int(params.salt.size()), params.iterations, EVP_sha256(), kHashBytes,
                                     reinterpret_cast<unsigned char*>(out.data()));
    if (ok != 1)
        throw std::runtime_error("PIN hashing failed");
    return out;
}

bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    // CRYPTO_memcmp takes the same time wherever the bytes differ. It reads one length from both
    // buffers, so the sizes are compared first.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace

bool PinHash::isTagged(const QString& stored)
{
    return stored.startsWith(kTag + QLatin1Char('$'));
}

std::optional<PinHash::Params> PinHash::paramsOf(const QString& stored)
{
    const auto parsed = parse(stored);
    if (!parsed)
        return std::nullopt;
    return parsed->params;
}

// For parse to accept the result, the salt must not be empty and the iterations must lie between 1
// and 10,000,000. Throws when OpenSSL reports a failure.
QString PinHash::hash(const QString& pin, const Params& params)
{
    return QStringList{kTag, QString::number(params.iterations), QString::fromLatin1(params.salt.toBase64()),
                       QString::fromLatin1(derive(pin, params).toBase64())}
        .join(QLatin1Char('$'));
}

bool PinHash::hashEquals(const QString& stored, const QString& typedHash)
{
    const auto a = parse(stored);
    const auto b = parse(typedHash);
    // Digests can be compared only under the same salt and iteration count; with different
    // parameters even the same PIN gives false.
    return a && b && a->params == b->params && sameBytes(a->digest, b->digest);
}

bool PinHash::matches(const QString& stored, const QString& pin)
{
    if (pin.isEmpty())
        return false;
    // A tagged but damaged text ends in this branch as no match. Falling through to the clear
    // comparison would let the stored text itself count as the PIN.
    if (isTagged(stored)) {
        const auto parsed = parse(stored);
        return parsed && sameBytes(parsed->digest, derive(pin, parsed->params));
    }
    return sameBytes(stored.toUtf8(), pin.toUtf8());
}

QByteArray PinHash::newSalt()
{
    QByteArray salt(kSaltBytes, '\0');
    IdSource::randomBytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes);
    return salt;
}

int PinHash::defaultIterations()
{
    return g_defaultIterations;
}

void PinHash::setDefaultIterations(int iterations)
{
    g_defaultIterations = iterations;
}

bool PinHash::isWellFormed(const QString& pin)
{
    if (pin.size() != 4)
        return false;
    // The range is spelled out because QChar::isDigit also accepts the digits of other scripts.
    for (QChar c : pin) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

QCoro::Task<bool> PinHash::matchesOffLoop(QString stored, QString pin)
{
    // A clear value or an empty text costs no hash.
    if (!isTagged(stored) || pin.isEmpty())
        co_return matches(stored, pin);
    // The worker gets its values through this map and captures nothing, so it does not touch this
    // coroutine's frame.
    QVariantMap input;
    input.insert(QStringLiteral("stored"), stored);
    input.insert(QStringLiteral("pin"), pin);
    const QVariantMap out = co_await Async::runWorker(
        [](const QVariantMap& in) -> QVariantMap {
            return {{QStringLiteral("matches"), matches(in.value(QStringLiteral("stored")).toString(),
                                                        in.value(QStringLiteral("pin")).toString())}};
        },
        std::move(input));
    co_return out.value(QStringLiteral("matches")).toBool();
}
