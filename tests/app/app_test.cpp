// The App object as scripts see it: JavaScript values in and out, and the
// animated resize of a real window on the offscreen platform.
#include "app/App.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QJSEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QThread>
#include <QWindow>
#include <memory>

namespace {

// One offscreen QGuiApplication serves the whole suite, and each test gets a fresh QJSEngine with
// a new App exposed as the global App.
class CorbelApp : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Another suite in the same binary may already have made the application, and Qt allows
        // only one.
        if (QCoreApplication::instance()) return;
        // The platform must be chosen before the application object is built, so that windows work
        // without a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // argc and argv are static because the application object keeps references to them for its
        // whole life.
        static int argc = 1;
        static char name[] = "corbel_app_test";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
    }

    void SetUp() override {
        engine = std::make_unique<QJSEngine>();
        // A parentless QObject given to newQObject comes under JavaScript ownership, so it goes
        // away with the engine at the end of each test.
        engine->globalObject().setProperty("App", engine->newQObject(new App));
    }

    // The script's value, or the text of its error.
    QJSValue run(const QString& script) {
        QJSValue result = engine->evaluate(script);
        // An error value fails the test but is still returned, so the caller's own checks fail
        // too, with the message logged.
        if (result.isError()) ADD_FAILURE() << result.toString().toStdString();
        return result;
    }

    std::unique_ptr<QJSEngine> engine;
};

TEST_F(CorbelApp, DictionaryEditsChangeTheObjectGivenAndAnswerIt) {
    const char* cases[] = {
        "var o = {a: 0, b: 2}; var r = App.SetValue(1, 'a', o); r === o && o.a === 1 && o.b === 2",
        "var o = {}; App.SetValue('x', 'new', o) === o && o['new'] === 'x'",
        "var v = {deep: [1, 2]}; var o = {}; App.SetValue(v, 'k', o); o.k === v",
        "var o = {a: 1, b: 2}; App.RemoveValueForKey('a', o) === o && !('a' in o) && o.b === 2",
        "var o = {a: 1}; App.RemoveValueForKey('zz', o) === o && JSON.stringify(o) === '{\"a\":1}'",
        "var d = App.NewDict(5, 'k'); JSON.stringify(d) === '{\"k\":5}'",
        "App.NewDict(1, 'k') !== App.NewDict(1, 'k')",
    };
    // Each case's last expression must be true: SetValue and RemoveValueForKey edit and return the
    // very object given, and NewDict builds a new object on every call.
    for (const char* script : cases) EXPECT_TRUE(run(script).toBool()) << script;
}

TEST_F(CorbelApp, SortedListIsNewAndCaseInsensitive) {
    const QJSValue result =
        run("var l = ['beta', 'Alpha', 'gamma']; var s = App.returnSortedList(l);"
            "[s.join(','), l.join(','), Array.isArray(s)]");
    // Case-insensitive order puts Alpha first; the second value checks that the input array was
    // left in its old order.
    EXPECT_EQ(result.property(0).toString(), "Alpha,beta,gamma");
    EXPECT_EQ(result.property(1).toString(), "beta,Alpha,gamma");
    EXPECT_TRUE(result.property(2).toBool());
}

TEST_F(CorbelApp, TheSingletonOfTheCorbelModuleServesQml) {
    QQmlEngine qml;
    // The CORBEL_QML_DIR macro gives the folder that lets import Corbel resolve to the App
    // singleton.
    qml.addImportPath(QStringLiteral(CORBEL_QML_DIR));
    QQmlComponent component(&qml);
    component.setData(R"(
        import QtQml
        import Corbel
        QtObject {
            property bool same: false
            Component.onCompleted: {
                var o = {a: 1}
                same = App.SetValue(2, "a", o) === o && o.a === 2
                    && App.NewDict(3, "b").b === 3
            }
        })",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    // A null object means the QML failed to load or create, and the component's error text says
    // why.
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_TRUE(object->property("same").toBool());
}

// Runs the event loop until `done` holds, for at most 10 seconds.
template <typename Done>
bool waitFor(Done done) {
    QDeadlineTimer deadline(10000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // Each turn handles events for up to 20 ms and then sleeps briefly, so animation timers
        // get the chance to fire.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

TEST_F(CorbelApp, AnimatedResizeKeepsTheTopLeftCornerAndEndsAtTheSize) {
    QWindow window;
    window.setGeometry(100, 120, 300, 200);
    window.show();
    // Geometry is compared only after the offscreen platform has exposed the window.
    ASSERT_TRUE(waitFor([&] { return window.isExposed(); }));
    App app;
    const struct Case { int width, height; } cases[] = {{500, 400}, {240, 150}, {240, 600}};
    for (const auto& c : cases) {
        const QRect before = window.geometry();
        app.animatedResize(&window, c.width, c.height);
        // An animation, not a jump: nothing has changed until the loop runs.
        EXPECT_EQ(window.geometry(), before);
        // The target keeps x 100 and y 120, since only the size animates; the cases grow, shrink,
        // then grow the height alone.
        const QRect target(100, 120, c.width, c.height);
        EXPECT_TRUE(waitFor([&] { return window.geometry() == target; }))
            << c.width << "x" << c.height;
    }
}

TEST_F(CorbelApp, AResizeAskedForDuringAnotherEndsAtTheLaterSize) {
    QWindow window;
    window.setGeometry(40, 60, 300, 200);
    window.show();
    App app;
    // The first resize gets one event pass, so it is already under way when the second one is
    // asked for.
    app.animatedResize(&window, 800, 700);
    QCoreApplication::processEvents();
    app.animatedResize(&window, 320, 240);
    ASSERT_TRUE(waitFor([&] { return window.geometry() == QRect(40, 60, 320, 240); }));
    // The first animation does not pull the window back afterwards.
    QDeadlineTimer settle(400);
    while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(window.geometry(), QRect(40, 60, 320, 240));
}

}  // namespace
