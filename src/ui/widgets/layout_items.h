#pragma once

class QLayout;

// Empties a layout that is about to be filled again: each widget in it is
// hidden and taken out of its parent at once (finders and painting see only
// what comes next) and freed once its pending events have run, since one of
// them may be inside its own tap. Rows nested in it are emptied the same way.
void discardLayoutItems(QLayout* layout);
