// The desktop application: the application object, the main window and its event loop.
#include <cstdio>

#include <QLibraryInfo>
#include <QtGlobal>
#include <QLocale>
#include <QTranslator>

#include <opencv2/highgui.hpp>

#include "app/TApplication.h"
#include "app/TPreviewPlacement.h"
#include "app/Unit1.h"
#include "app/app_options.h"
#include "app/application_icon.h"
#include "app/display_check.h"
#include "app/test_log.h"
#include "app/preview/highgui_preview.h"
#include "app/window_texts.h"
#include "imagefiles/save/signal_cleanup.h"

namespace {

int RunApplication(TApplication& app)
{
    // Qt's own dialogs and buttons in the system's language.
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale::system(), "qtbase", "_",
                          QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        TApplication::installTranslator(&qtTranslator);
    }

    // The preview window must not keep the program alive: closing the main window ends it.
    TApplication::setQuitOnLastWindowClosed(false);
    vitralis::HighguiPreview preview("Resultado");
    TForm1 Form1(&preview);
    app.SetMainWindow(&Form1);
    TPreviewPlacement placement(Form1, QString::fromStdString(preview.windowName()));
    preview.SetShowingHook([&placement](const cv::Size& result, bool reshape) {
        placement.SetImageSize(QSize(result.width, result.height));
        if (reshape) {
            placement.PlaceAgain();
        }
    });
    QObject::connect(&Form1, &TForm1::resultSaved, &preview, &vitralis::HighguiPreview::ResultSaved);
    QObject::connect(&preview, &vitralis::HighguiPreview::viewShown, &vitralis::LogPreviewView);
    QObject::connect(&Form1, &TForm1::closed, &app, &QApplication::quit, Qt::QueuedConnection);
    QObject::connect(&Form1, &TForm1::runFinished, &vitralis::LogRunOutcome);
    Form1.show();
    // The window is mapped first; the dialogs, which take long to build, after it, and what
    // the preview's first showing would otherwise spend on the first run's way.
    TApplication::processEvents();
    Form1.CreateDialogs();
    vitralis::HighguiPreview::PrepareLibrary();
    app.exec();
    // The preview's windows belong to the library; release them while the application lives.
    cv::destroyAllWindows();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // --help and --version answer before the application object, which needs a display.
    const vitralis::AppOptions early = vitralis::ParseAppOptions({argv + 1, argv + argc});
    if (early.action == vitralis::AppOptions::Action::Help ||
        early.action == vitralis::AppOptions::Action::Version) {
        return vitralis::AnswerAppOptions(early);
    }
    // No window of ours draws with OpenGL, and loading the GL drivers costs a tenth of a second
    // or more at start-up; whoever needs them can still ask for an integration by name.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    }
    // Qt would abort in the application object's constructor: say why in the user's words.
    if (const auto display = vitralis::XDisplayQtNeeds({argv + 1, argv + argc});
        display && !vitralis::CanOpenXDisplay(*display)) {
        std::fprintf(stderr, "%s\n", vitralis::NoDisplayMessage(*display).c_str());
        return 1;
    }
    // A save the window was making when the session ended leaves no temporary file behind.
    vitralis::RemoveTemporaryFilesOnSignals();
    TApplication app(argc, argv);
    // Qt has taken its own options: whatever is left is a mistake.
    const vitralis::AppOptions options = vitralis::ParseAppOptions({argv + 1, argv + argc});
    if (options.action != vitralis::AppOptions::Action::Run) {
        return vitralis::AnswerAppOptions(options);
    }
    // Plain ASCII, as the window class that Qt makes of it is read as Latin-1, and the one the
    // menu entry names; the title is set on each window.
    TApplication::setApplicationName(QStringLiteral("vitralis"));
    TApplication::setDesktopFileName(vitralis::kApplicationId);
    // Every window without an icon of its own shows this one, "Resultado" included.
    TApplication::setWindowIcon(vitralis::ApplicationIcon());
    try {
        return RunApplication(app);
    } catch (const std::exception& error) {
        TApplication::ShowException(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        TApplication::ShowException(QString());
    }
    return 1;  // the error has been shown; the run still failed
}
