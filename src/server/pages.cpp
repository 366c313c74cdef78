/*
 * Builds the HTML for two browser pages from text fixed at compile time; no request data or server
 * state goes into either. The status page is plain markup with CSS animation and finishes loading
 * in one response. The menu page arrives as an empty shell, and its inline script then asks the
 * serving origin for categories and products as JSON and builds the tabs and cards in the browser.
 * A change of menu data therefore needs no change here, but a change in the shape of that JSON
 * does.
 */
#include "server/pages.h"

// The page holds no script and sends no further request, so it proves just that the server
// answered when the page was loaded. The pulsing dot is a CSS animation and keeps running in an
// open tab even after the server has stopped; a reload is what tests it again.
QByteArray statusPageHtml()
{
    // The raw string ends at the first closing parenthesis followed by HTML and a double quote, so
    // quotes and backslashes in the markup need no escaping, but that sequence must not occur
    // inside it. QByteArrayLiteral keeps the bytes in static read-only data; a caller that
    // modifies the returned array gets its own copy first.
    return QByteArrayLiteral(R"HTML(<!DOCTYPE html>
<html lang="uz">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tavrix Server Status</title>
<style>
  html, body { margin: 0; height: 100%; background: #0a0a0a; color: #fff;
    font-family: -apple-system, "Segoe UI", Roboto, sans-serif; overflow: hidden; }
  .glow { position: fixed; width: 60vmax; height: 60vmax; border-radius: 50%;
    background: radial-gradient(circle, rgba(11,194,102,0.25), rgba(11,194,102,0) 70%);
    top: 20%; left: 20%; animation: drift 12s ease-in-out infinite alternate; }
  @keyframes drift { from { transform: translate(-20%, -10%); } to { transform: translate(10%, 15%); } }
  .wrap { position: relative; display: flex; align-items: center; justify-content: center; height: 100%; }
  .card { padding: 40px 48px; border-radius: 24px; background: rgba(255,255,255,0.04);
    border: 1px solid rgba(255,255,255,0.08); text-align: center; }
  h1 { margin: 0 0 20px; font-size: 40px; letter-spacing: 1px; }
  .badge { display: inline-flex; align-items: center; gap: 10px; padding: 8px 16px; border-radius: 999px;
    background: rgba(11,194,102,0.12); color: #0BC266; text-transform: uppercase; font-weight: 600;
    font-size: 13px; letter-spacing: 1px; }
  .dot { width: 10px; height: 10px; border-radius: 50%; background: #0BC266; animation: pulse 1.6s infinite; }
  @keyframes pulse { 0% { box-shadow: 0 0 0 0 rgba(11,194,102,0.6); } 100% { box-shadow: 0 0 0 12px rgba(11,194,102,0); } }
</style>
</head>
<body>
<div class="glow"></div>
<div class="wrap"><div class="card">
  <h1>Tavrix</h1>
  <div class="badge"><span class="dot"></span>Server ishlamoqda</div>
</div></div>
</body>
</html>
)HTML");
}

// The script keeps two pieces of state, the product list and the active category, and render()
// redraws the whole grid from both. The two requests may therefore finish in either order: a tab
// chosen before the products arrive is applied when they do. If categories fail, the built-in
// first tab still shows everything; if products fail, the grid stays empty. The loading text goes
// away in both outcomes of the product request.
QByteArray webMenuHtml()
{
    // A tab carries its category in an attribute, which is text, and render() compares it with ===
    // against the product's category id. The ids in the JSON must therefore be strings: "7"
    // matches "7", but the number 7 does not. The empty string selects all products. Names are set
    // through textContent, so markup in a name shows as plain text. An image's onerror handler is
    // set before its src and swaps in the first letter, so "lavash" without a picture shows "L".
    return QByteArrayLiteral(R"HTML(<!DOCTYPE html>
<html lang="uz">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tavrix Menu</title>
<style>
  * { box-sizing: border-box; }
  body { margin: 0; background: #0f0f10; color: #f2f2f2; font-family: -apple-system, "Segoe UI", Roboto, sans-serif; }
  header { position: sticky; top: 0; z-index: 2; background: #151517; border-bottom: 1px solid #232326; padding: 12px 12px 0; }
  header h1 { margin: 0 0 10px; font-size: 20px; color: #0BC266; }
  #tabs { display: flex; gap: 8px; overflow-x: auto; padding-bottom: 12px; scrollbar-width: none; }
  #tabs::-webkit-scrollbar { display: none; }
  .tab { flex: 0 0 auto; border: 1px solid #2c2c30; background: #1c1c1f; color: #d8d8d8; border-radius: 999px;
    padding: 8px 16px; font-size: 14px; cursor: pointer; white-space: nowrap; }
  .tab.active { background: #0BC266; border-color: #0BC266; color: #08130d; font-weight: 600; }
  #loading { padding: 24px; text-align: center; color: #9a9a9a; }
  #grid { display: grid; grid-template-columns: repeat(2, 1fr); gap: 12px; padding: 12px; }
  @media (min-width: 768px) { #grid { grid-template-columns: repeat(auto-fill, minmax(200px, 1fr)); } }
  .card { background: #18181b; border: 1px solid #232326; border-radius: 14px; overflow: hidden; }
  .media { aspect-ratio: 1 / 1; background: #222226; display: flex; align-items: center; justify-content: center; }
  .media img { width: 100%; height: 100%; object-fit: cover; display: block; }
  .placeholder { font-size: 42px; font-weight: 700; color: #0BC266; }
  .info { padding: 10px 12px 12px; }
  .name { font-size: 15px; line-height: 1.3; display: -webkit-box; -webkit-line-clamp: 2; -webkit-box-orient: vertical;
    overflow: hidden; min-height: 2.6em; }
  .price { margin-top: 6px; color: #0BC266; font-weight: 700; }
</style>
</head>
<body>
<header>
  <h1>Menu</h1>
  <nav id="tabs"><button class="tab active" data-category="">Barchasi</button></nav>
</header>
<div id="loading">Yuklanmoqda...</div>
<main id="grid"></main>
<script>
(function () {
  var base = window.location.origin;
  var tabs = document.getElementById('tabs');
  var grid = document.getElementById('grid');
  var loading = document.getElementById('loading');
  var products = [];
  var active = '';

  function placeholder(name) {
    var div = document.createElement('div');
    div.className = 'placeholder';
    div.textContent = name ? String(name).charAt(0).toUpperCase() : '?';
    return div;
  }

  function card(p) {
    var el = document.createElement('div');
    el.className = 'card';
    var media = document.createElement('div');
    media.className = 'media';
    var img = document.createElement('img');
    img.alt = '';
    img.loading = 'lazy';
    img.onerror = function () { media.replaceChildren(placeholder(p.name)); };
    img.src = base + '/api/v2/image/' + encodeURIComponent(p.id);
    media.appendChild(img);
    var info = document.createElement('div');
    info.className = 'info';
    var name = document.createElement('div');
    name.className = 'name';
    name.textContent = p.name || '';
    var price = document.createElement('div');
    price.className = 'price';
    price.textContent = Number(p.price || 0).toLocaleString() + ' UZS';
    info.appendChild(name);
    info.appendChild(price);
    el.appendChild(media);
    el.appendChild(info);
    return el;
  }

  function render() {
    grid.replaceChildren();
    products.forEach(function (p) {
      var categoryId = p.category && p.category.id;
      if (active === '' || categoryId === active) grid.appendChild(card(p));
    });
  }

  function select(tab) {
    Array.prototype.forEach.call(tabs.children, function (t) { t.classList.remove('active'); });
    tab.classList.add('active');
    tab.scrollIntoView({ inline: 'center', block: 'nearest' });
    active = tab.getAttribute('data-category') || '';
    render();
  }

  tabs.addEventListener('click', function (e) {
    var tab = e.target.closest('.tab');
    if (tab) select(tab);
  });

  fetch(base + '/api/v2/categories').then(function (r) { return r.json(); }).then(function (categories) {
    categories.slice().sort(function (a, b) { return (a.index || 0) - (b.index || 0); }).forEach(function (c) {
      var tab = document.createElement('button');
      tab.className = 'tab';
      tab.setAttribute('data-category', c.id);
      tab.textContent = c.name || '';
      tabs.appendChild(tab);
    });
  }).catch(function (e) { console.error('categories', e); });

  fetch(base + '/api/v2/products').then(function (r) { return r.json(); }).then(function (list) {
    products = Array.isArray(list) ? list : [];
    render();
  }).catch(function (e) { console.error('products', e); }).finally(function () {
    loading.style.display = 'none';
  });
})();
</script>
</body>
</html>
)HTML");
}
