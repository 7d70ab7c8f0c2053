// Seeding of the default project and the builtin templates and logos.
// Placeholder: the three steps succeed without writing anything yet.
#include "workspace/store.hpp"

namespace vantoro {

Status ensure_default_project(WorkspaceStore& /*store*/) { return {}; }

Status seed_builtin_templates(WorkspaceStore& /*store*/, bool /*refresh*/) { return {}; }

Status seed_builtin_logos(WorkspaceStore& /*store*/, bool /*refresh*/) { return {}; }

}  // namespace vantoro
