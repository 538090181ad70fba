#include "Redaction.h"

#include <QRegularExpression>
#include <algorithm>
#include <optional>
#include <vector>

namespace bms::records {

namespace {

struct Span {
    qsizetype at = 0;
    qsizetype length = 0;
};

bool EndsUrl(QChar c)
{
    return c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('\n');
}

// The password of `scheme://user:password@host...` starting at `from` (just
// after "://"), if there is one.
std::optional<Span> UserInfoPassword(const QString& text, qsizetype from)
{
    qsizetype end = from;
    while (end < text.size() && !EndsUrl(text[end]))
        ++end;
    // The user: up to the first ":", without anything a user name cannot
    // hold (else the ":" is message text after a URL without a password).
    qsizetype colon = from;
    while (colon < end && text[colon] != QLatin1Char(':')) {
        const QChar c = text[colon];
        if (c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#') || c == QLatin1Char('@'))
            return std::nullopt;
        ++colon;
    }
    if (colon >= end)
        return std::nullopt;
    const qsizetype firstAt = text.indexOf(QLatin1Char('@'), colon);
    if (firstAt < 0 || firstAt >= end)
        return std::nullopt;
    // host:5432/db?...@...: a port, not a password.
    static const QRegularExpression port(QStringLiteral("^\\d+[/?#]"));
    if (port.match(QStringView(text).mid(colon + 1, firstAt - colon - 1)).hasMatch())
        return std::nullopt;
    // A password typed without its %-escapes may hold "@": the host starts
    // after the last "@" before the path.
    qsizetype bound = firstAt;
    while (bound < end && text[bound] != QLatin1Char('/') && text[bound] != QLatin1Char('?') && text[bound] != QLatin1Char('#'))
        ++bound;
    const qsizetype lastAt = text.lastIndexOf(QLatin1Char('@'), bound - 1);
    return Span{colon + 1, lastAt - colon - 1};
}

// Every password in `text`, in order, none inside another.
std::vector<Span> PasswordSpans(const QString& text)
{
    std::vector<Span> spans;
    for (qsizetype at = text.indexOf(QLatin1String("://")); at >= 0; at = text.indexOf(QLatin1String("://"), at + 3)) {
        if (const auto span = UserInfoPassword(text, at + 3))
            spans.push_back(*span);
    }
    // password=value: a URL's query item (up to "&") or a libpq keyword
    // (up to a space, or quoted with '...').
    static const QRegularExpression keyword(QStringLiteral("\\bpassword\\s*=\\s*"), QRegularExpression::CaseInsensitiveOption);
    for (auto it = keyword.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        qsizetype from = m.capturedEnd();
        qsizetype to = from;
        if (from < text.size() && text[from] == QLatin1Char('\'')) {
            ++from;
            to = from;
            while (to < text.size() && text[to] != QLatin1Char('\'')) {
                if (text[to] == QLatin1Char('\\'))
                    ++to;
                ++to;
            }
            to = std::min(to, text.size());
        } else {
            while (to < text.size() && !text[to].isSpace() && text[to] != QLatin1Char('&') && text[to] != QLatin1Char(';')
                   && !EndsUrl(text[to]))
                ++to;
        }
        spans.push_back({from, to - from});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.at < b.at; });
    std::vector<Span> kept;
    for (const Span& s : spans) {
        if (!kept.empty() && s.at < kept.back().at + kept.back().length)
            continue;
        kept.push_back(s);
    }
    return kept;
}

} // namespace

QString RedactedUrl(const QString& text)
{
    QString shown = text;
    const std::vector<Span> spans = PasswordSpans(text);
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        if (it->length > 0)
            shown.replace(it->at, it->length, QLatin1String(kMaskedPassword));
    }
    return shown;
}

QString UnmaskedUrl(const QString& edited, const QString& stored)
{
    if (edited == RedactedUrl(stored))
        return stored;
    const std::vector<Span> was = PasswordSpans(stored);
    const std::vector<Span> now = PasswordSpans(edited);
    QString result = edited;
    for (size_t i = now.size(); i-- > 0;) {
        const Span& s = now[i];
        if (i < was.size() && QStringView(edited).mid(s.at, s.length) == QLatin1String(kMaskedPassword))
            result.replace(s.at, s.length, stored.mid(was[i].at, was[i].length));
    }
    return result;
}

} // namespace bms::records
