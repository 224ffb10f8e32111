#include "discovery/ProductType.h"

#include <vector>

namespace {

struct Series {
    const char* section;
    KV_CAMERA_PRODUCT_TYPE type;
};

// The camera series whose configuration sections name products. Sections are tried in this
// fixed order, so a name listed under several series always gets the same answer.
const std::vector<Series>& SeriesTable()
{
    static const std::vector<Series> kSeries = {
        {"DRA", KVCAM_PRODUCT_TYPE_QAPO},
        {"DRO", KVCAM_PRODUCT_TYPE_QAPU},
        {"DRU", KVCAM_PRODUCT_TYPE_QAPE},
        {"RECOVERY", KVCAM_PRODUCT_TYPE_RECOVERY},
    };
    return kSeries;
}

// True when one of the texts is empty or occurs in `name`.
bool ListMatches(const std::vector<std::string>& products, const std::string& name)
{
    for (const std::string& product : products) {
        if (product.empty() || name.find(product) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

KV_CAMERA_PRODUCT_TYPE GetProductTypeByDeviceName(const std::string& name, const ConfigMap& config)
{
    for (const Series& series : SeriesTable()) {
        const auto section = config.find(series.section);
        if (section == config.end()) {
            continue;
        }
        const auto products = section->second.find("products");
        if (products != section->second.end() && ListMatches(products->second, name)) {
            return series.type;
        }
    }
    return KVCAM_PRODUCT_TYPE_GENERIC_CAMERA;
}
