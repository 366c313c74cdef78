/*
 * Builds a self-contained HTML page as one string: a fixed head with its styles, a box for each
 * entry of serverRequestsList() in list order, then the script that opens and closes them. A key
 * computed from path and method ties each heading to its hidden section. Nothing is kept between
 * calls.
 */
#include "server/docs.h"

#include "server/requests.h"

#include <QCryptographicHash>

namespace {

// "{key: value, key: value}" without quotation marks.
QString mapLine(const Json& map)
{
    // A string value goes in bare, others as their JSON text: {"a": "x", "b": 1} gives "{a: x, b:
    // 1}". A value that is not an object gives "{}".
    QStringList pairs;
    if (map.is_object())
        for (auto it = map.begin(); it != map.end(); ++it)
            pairs << QString::fromStdString(it.key()) + QStringLiteral(": ")
                         + (it.value().is_string() ? it.value().get<QString>() : json::dumpString(it.value()));
    return QStringLiteral("{") + pairs.join(QStringLiteral(", ")) + QStringLiteral("}");
}

QString pretty(const Json& value)
{
    // With `replace`, bytes that are not valid UTF-8 become U+FFFD; the default handler would
    // throw.
    return QString::fromStdString(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

QString keyOf(const ApiRequest& r)
{
    // Hex digits fit both the element id and the quoted onclick argument, whatever characters the
    // path holds. The method is hashed too, so GET and DELETE of one path get separate sections.
    const QByteArray digest =
        QCryptographicHash::hash((r.path + r.method.toLower()).toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    return QString::fromLatin1(digest);
}

} // namespace

QString renderApiRequests()
{
    QString page = QStringLiteral(R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<title>Tavrix Waiters Docs</title>
<style>
body { font-family: sans-serif; margin: 24px; }
.request-box { border: 1px solid #ccc; border-radius: 8px; padding: 8px 16px; margin-bottom: 12px; }
.request-box h2 { cursor: pointer; font-size: 18px; }
.method { font-weight: bold; color: white; padding: 2px 8px; border-radius: 4px; margin-right: 8px; }
.GET { background: #2e9e44; }
.POST { background: #1f6fd1; }
.PUT { background: #e08a00; }
.DELETE { background: #d12f2f; }
pre { background: #eee; padding: 8px; border-radius: 4px; overflow-x: auto; }
</style>
</head>
<body>
<h1>🧩 Tavrix Waiters Api Docs</h1>
)");
    for (const ApiRequest& r : serverRequestsList()) {
        const QString key = keyOf(r);
        page += QStringLiteral("<div class=\"request-box\">\n");
        page += QStringLiteral("<h2 onclick=\"toggleSection('%1')\">%2</h2>\n").arg(key, r.name);
        // Hidden by an inline style because toggleSection reads el.style.display, which does not
        // see stylesheet rules.
        page += QStringLiteral("<div id=\"section-%1\" style=\"display: none;\">\n").arg(key);
        // The method doubles as the CSS class, so its spelling must match a class in the head to
        // get a colour.
        page += QStringLiteral("<span class=\"method %1\">%1</span><code>%2</code>\n").arg(r.method, r.path);
        page += QStringLiteral("<pre>Request headers: %1</pre>\n").arg(mapLine(r.headers));
        page += QStringLiteral("<pre>Request params: %1</pre>\n").arg(mapLine(r.params));
        page += QStringLiteral("<pre>Request body: %1</pre>\n").arg(r.body);
        page += QStringLiteral("<pre class=\"code-block language-json\">%1</pre>\n").arg(pretty(r.response));
        page += QStringLiteral("<pre class=\"code-block language-json\">%1</pre>\n").arg(pretty(r.errorResponse));
        page += QStringLiteral("</div>\n</div>\n");
    }
    page += QStringLiteral(R"(<script>
function toggleSection(id) {
  var el = document.getElementById('section-' + id);
  el.style.display = (el.style.display === 'none') ? 'block' : 'none';
}
</script>
</body>
</html>
)");
    return page;
}
