#include "store/device_id.h"

#include "platform/random.h"
#include "store/store_file.h"

namespace ondira {

std::string load_or_create_device_id() {
    auto path = app_data_file("device_id");
    if (!path) return new_uuid_v4();  // nowhere to keep it: a new identity every start
    if (auto text = read_text_file(*path)) {
        // Whatever non-blank text is stored is the identity, UUID or not.
        std::string_view id = trim_space(*text);
        if (!id.empty()) return std::string(id);
    }
    std::string id = new_uuid_v4();
    write_file_atomically(*path, id);
    return id;
}

}  // namespace ondira
