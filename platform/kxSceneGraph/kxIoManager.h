#pragma once
// Process-wide registry of file drivers, created by the first initializeKxSceneGraph and destroyed by
// the stop that balances it. Driver libraries register their drivers when they start and unregister
// them when they stop; the lists never own drivers.

#include <string>
#include <typeinfo>
#include <vector>

#include "kxSceneGraph/kxImageIOManager.h"
#include "kxSystem/kxLogObject.h"

namespace kx {

class kxCoreMeshDriver;

class kxIoManager {
public:
    // Null while the scene graph is stopped.
    static kxIoManager* msInstance;

    // A null driver is ignored; a driver already in the list is not added again (DEBUG line under
    // "driver"); otherwise it goes to the end when append is set, to the front when not.
    template <class Driver>
    static void registerDriver(std::vector<Driver*>& list, Driver* driver, bool append) {
        if (driver == nullptr) {
            return;
        }
        for (Driver* registered : list) {
            if (registered == driver) {
                KX_LOG_DEBUG("driver")
                    << "Weird error, driver " << typeName<Driver>() << " is already registered";
                return;
            }
        }
        if (append) {
            list.push_back(driver);
        } else {
            list.insert(list.begin(), driver);
        }
    }

    // Removes driver keeping the order of the others; an absent driver only gives a DEBUG line.
    template <class Driver>
    static void unregisterDriver(std::vector<Driver*>& list, Driver* driver) {
        if (driver == nullptr) {
            return;
        }
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (*it == driver) {
                list.erase(it);
                return;
            }
        }
        KX_LOG_DEBUG("driver") << "Weird error, driver " << typeName<Driver>()
                               << " has already been unregistered";
    }

    std::vector<kxCoreMeshDriver*> meshDrivers;  // registered mesh drivers, in consultation order
    kxImageIOManager imageIOManager;             // registered image drivers and image loading

private:
    template <class Driver>
    static std::string typeName() {
        const char* name = typeid(Driver).name();
        return name[0] == '*' ? name + 1 : name;
    }
};

}  // namespace kx
