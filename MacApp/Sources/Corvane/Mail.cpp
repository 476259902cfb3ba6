#include "Corvane/Mail.hpp"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <memory>
#include <utility>

namespace corvane {

QUrl mailtoUrl(const QString& to, const QString& subject, const QString& body) {
    const QByteArray encoded = "mailto:" + QUrl::toPercentEncoding(to, "@") +
                               "?subject=" + QUrl::toPercentEncoding(subject) +
                               "&body=" + QUrl::toPercentEncoding(body);
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

QStringList xdgEmailArguments(const QString& to, const QString& subject, const QString& body,
                              const QString& attachment) {
    return {QStringLiteral("--utf8"),
            QStringLiteral("--subject"),
            subject,
            QStringLiteral("--body"),
            body,
            QStringLiteral("--attach"),
            attachment,
            to};
}

namespace {

// Runs one of the desktop's xdg tools and answers, once, whether it exited with status 0.
// Owned by the application, not by the sheet that asked: the sheet may close at once, and the
// answer (and with it the fallback) may come much later.
void runXdgTool(const QString& program, const QStringList& arguments, std::function<void(bool)> done) {
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    // What the tool and a program it runs say goes to our own log, not into memory.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(done));
    const auto once = [answer](bool ok) {
        if (!*answer) return;
        const auto call = std::exchange(*answer, nullptr);
        call(ok);
    };
    QObject::connect(process, &QProcess::finished, process,
                     [process, once](int code, QProcess::ExitStatus status) {
                         once(status == QProcess::NormalExit && code == 0);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, once](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart) return;  // a crash ends in `finished` too
                         once(false);
                         process->deleteLater();
                     });
    process->start();
}

}  // namespace

void composeWithXdgEmail(const QString& to, const QString& subject, const QString& body,
                         const QString& attachment, std::function<void(bool taken)> taken) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    if (program.isEmpty() || to.startsWith(QLatin1Char('-'))) {
        taken(false);
        return;
    }
    runXdgTool(program, xdgEmailArguments(to, subject, body, QFileInfo(attachment).absoluteFilePath()),
               std::move(taken));
}

void openWithXdgOpen(const QString& file, std::function<void(bool opened)> opened) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) {
        opened(false);
        return;
    }
    // Absolute, so it begins with "/" and is never read as an option.
    runXdgTool(program, {QFileInfo(file).absoluteFilePath()}, std::move(opened));
}

}  // namespace corvane
