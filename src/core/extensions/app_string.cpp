/*
 * Builds initials by trimming the text, splitting it at runs of white space and taking leading
 * characters by code point.
 */
#include "core/extensions/app_string.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// The first `count` characters, never splitting a surrogate pair.
QString leading(const QString& word, int count)
{
    qsizetype end = 0;
    for (int i = 0; i < count && end < word.size(); ++i)
        end += (word[end].isHighSurrogate() && end + 1 < word.size() && word[end + 1].isLowSurrogate()) ? 2 : 1;
    return word.left(end);
}

qsizetype characterCount(const QString& word)
{
    // UCS-4 holds one unit per code point, so a surrogate pair counts as 1 here where size() gives
    // 2.
    return word.toUcs4().size();
}

} // namespace

QString AppString::initials(const QString& text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    // The text is trimmed and not empty, so words[0] exists and has a character.
    const QStringList words = trimmed.split(space);
    if (words.size() >= 2)
        return (leading(words[0], 1) + leading(words[1], 1)).toUpper();
    if (characterCount(words[0]) >= 2)
        return leading(words[0], 2).toUpper();
    return leading(words[0], 1).toUpper();
}
