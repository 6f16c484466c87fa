#include "commands/brand_commands.h"

#include <string>

#include "brand/brand_kit.h"
#include "brand/compose.h"
#include "util/random.h"
#include "util/text.h"

namespace pixorra::commands {

void register_brand_commands(Dispatcher& dispatcher) {
  dispatcher.add<>("get_brand_kit", {}, [](const CommandContext&) { return brand::load_brand_kit(); });

  dispatcher.add<brand::BrandKit>("save_brand_kit_cmd", {"kit"}, [](const CommandContext&, brand::BrandKit kit) {
    return brand::save_brand_kit(kit);
  });

  dispatcher.add<std::string>("set_brand_watermark", {"sourcePath"},
                              [](const CommandContext&, std::string source) -> Result<std::string> {
                                auto id = TRY(util::new_uuid_v4());
                                auto copy = TRY(brand::copy_watermark(source, id));
                                auto kit = TRY(brand::load_brand_kit());
                                kit.watermark_path = util::path_to_text(copy);
                                kit.show_watermark = true;
                                TRY(brand::save_brand_kit(kit));
                                return *kit.watermark_path;
                              });
}

}  // namespace pixorra::commands
