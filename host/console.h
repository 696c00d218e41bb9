#pragma once
// The host's log: the categories of its components under one subsystem, and the few plain console
// lines that begin with "[ostrelquillan] ".

#include <QString>

#include "log/log.h"

namespace oq::host {

const Log& filterLog();
const Log& notifyLog();
const Log& questionsLog();
const Log& sessionLog();

// One line on standard error, "[ostrelquillan] " and the text.
void consoleLine(const QString& text);

}  // namespace oq::host
