#pragma once
// Precompiled header of the screen layer.
#include "core/pch.h"

#include <QPointer>
#include <QWidget>
#include <QtWidgets>
