#pragma once
// The two built-in HTML pages of the local server: the status page ("/")
// and the web menu ("/menu"), which reads the categories, products and
// product images of the server that served it.

#include <QByteArray>

QByteArray statusPageHtml();
QByteArray webMenuHtml();
