// glimmerflight's commands and options as its option table gives them, in the
// manual's terms.
#ifndef GLIMMERFLIGHT_MANUAL_OPTION_TABLE_FACTS_H
#define GLIMMERFLIGHT_MANUAL_OPTION_TABLE_FACTS_H

#include <map>
#include <string>
#include <vector>

#include "controls/controls.h"
#include "manual/glimmerflight_page.h"

namespace gf {

// Commands, command options and options; the effect's controls give the
// value form and help of the control options. commandSummaries says more of
// a command than its row's help (by name; a name that is no command is an
// error). Throws std::runtime_error when the table and the controls disagree.
GlimmerflightFacts optionTableFacts(const std::vector<ControlInfo>& controls,
                                    const std::map<std::string, std::string>& commandSummaries);

}  // namespace gf

#endif
