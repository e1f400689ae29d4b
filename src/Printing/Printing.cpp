#include "Printing.h"

#include "LoadedLibrary.h"

#include <QCoreApplication>
#include <QFile>

namespace Printing {

namespace {

struct Module {
    PrintFunction print = nullptr;
};

const Module *OpenModule(std::string &why)
{
    return API::OpenOnce<Module>(why, [](Module &module, std::string &failure) {
        // Found from the program's own place, as the build and the package both lay it out;
        // never through the loader's search path, which the environment could point elsewhere.
        const QByteArray file = QFile::encodeName(QCoreApplication::applicationDirPath() +
                                                  QStringLiteral("/" PIROLUNE_MODULE_DIR "/") +
                                                  QStringLiteral(PIROLUNE_PRINT_MODULE));
        void *handle = API::OpenLibrary(file.constData(), failure);
        return handle &&
               API::Resolve(handle, file.constData(), PrintFunctionName, module.print, failure);
    });
}

} // namespace

Outcome Print(QWidget *over, const Melody &melody, std::string &why)
{
    Outcome outcome;
    const Module *module = OpenModule(why);
    if (!module) {
        outcome.result = Printed::failed;
        return outcome;
    }
    module->print(over, melody, outcome);
    return outcome;
}

} // namespace Printing
