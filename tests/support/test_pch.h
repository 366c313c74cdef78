#pragma once
#include "core/pch.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "qt_printers.h"
