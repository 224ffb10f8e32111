#include "discovery/ProductType.h"

#include <vector>

#include "kavelo-base/KvBaseCameraFamily.h"

namespace {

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
    // The series sections are tried in the family table's fixed order, so a name listed under
    // several series always gets the same answer.
    size_t count = 0;
    const kvbase::CameraFamily* families = kvbase::CameraFamily::All(count);
    for (size_t i = 0; i < count; ++i) {
        const auto section = config.find(families[i].series);
        if (section == config.end()) {
            continue;
        }
        const auto products = section->second.find("products");
        if (products != section->second.end() && ListMatches(products->second, name)) {
            return static_cast<KV_CAMERA_PRODUCT_TYPE>(families[i].productType);
        }
    }
    return KVCAM_PRODUCT_TYPE_GENERIC_CAMERA;
}
