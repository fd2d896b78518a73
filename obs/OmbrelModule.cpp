// The OBS Studio module: registers the "Ombrel poll" source. The streamer's files go into the
// module's config folder; what ships (the companion, its fonts, the sample poll) is in its data folder.
#include "obs/PollSource.h"
#include "os/Os.h"

#include <obs-module.h>

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("ombrel", "en-US")

MODULE_EXPORT const char* obs_module_description(void) { return "Ombrel: a live poll overlay"; }

bool obs_module_load(void) {
    char* config = obs_module_config_path("");
    const char* data = obs_get_module_data_path(obs_current_module());
    if (config == nullptr || data == nullptr) {
        blog(LOG_ERROR, "[ombrel] no config or data folder for the module; the poll source is not available");
        bfree(config);
        return false;
    }
    ombrelobs::SetModuleFolders(data, config);
    blog(LOG_INFO, "[ombrel] loaded; polls in %s, companion in %s", config, data);
    bfree(config);
    obs_register_source(&ombrelobs::PollSourceInfo());
    return true;
}

void obs_module_unload(void) { os::ReapReleasedPrograms(); }
