#include "ui/support/screen_fixture.h"
