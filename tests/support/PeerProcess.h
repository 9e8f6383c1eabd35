#pragma once
// Outside processes of the tests: the libmodbus servers, socat
// pseudo-terminal pairs, Python scripts. Each is ended by its own id.
#include "WaitFor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QThread>
#include <functional>
#include <memory>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Started with posix_spawn rather than QProcess: QProcess starts its child
// from inside Qt's own (uninstrumented) library, after which ThreadSanitizer
// no longer sees the starting thread's locks, and every later lock-guarded
// access of that thread is reported as a race.
class PeerProcess {
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess() { stop(); }

    bool start(const QString& program, const QStringList& args)
    {
        stop();
        m_lines.clear();
        m_buffer.clear();
        m_errors.clear();
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return false;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            closeBoth(in);
            return false;
        }
        if (::pipe2(err, O_CLOEXEC) != 0) {
            closeBoth(in);
            closeBoth(out);
            return false;
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        const QByteArray programBytes = QFile::encodeName(program);
        QList<QByteArray> argBytes{programBytes};
        for (const QString& a : args)
            argBytes << a.toLocal8Bit();
        std::vector<char*> argv;
        for (QByteArray& a : argBytes)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawnp(&m_pid, programBytes.constData(), &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
        ::fcntl(m_out, F_SETFL, O_NONBLOCK);
        ::fcntl(m_err, F_SETFL, O_NONBLOCK);
        if (rc != 0) {
            m_pid = 0;
            closeAll();
            return false;
        }
        return true;
    }
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_pid = 0;
        }
        closeAll();
    }
    // Sends `sig` to the process (SIGSTOP silences a server that keeps its
    // connections, SIGCONT lets it answer again).
    bool signal(int sig) { return m_pid > 0 && ::kill(m_pid, sig) == 0; }
    bool running()
    {
        pump(); // a full pipe would hold the peer up
        if (m_pid <= 0)
            return false;
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_pid = 0;
            return false;
        }
        return true;
    }
    // Lines written on standard output so far.
    const QStringList& lines()
    {
        pump();
        int nl;
        while ((nl = int(m_buffer.indexOf('\n'))) >= 0) {
            m_lines << QString::fromUtf8(m_buffer.left(nl)).trimmed();
            m_buffer.remove(0, nl + 1);
        }
        return m_lines;
    }
    bool waitLine(const QString& prefix, int ms, QString* line = nullptr)
    {
        return waitFor([&] {
            for (const QString& l : lines())
                if (l.startsWith(prefix)) {
                    if (line)
                        *line = l;
                    return true;
                }
            return false;
        }, ms);
    }
    // Standard error written so far.
    QString errors()
    {
        pump();
        return QString::fromUtf8(m_errors);
    }
    // Writes to the process's standard input.
    bool write(const QByteArray& data)
    {
        qsizetype done = 0;
        while (m_in >= 0 && done < data.size()) {
            const ssize_t n = ::write(m_in, data.constData() + done, size_t(data.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return m_in >= 0;
    }

private:
    static void closeBoth(int fds[2])
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void closeAll()
    {
        for (int* fd : {&m_in, &m_out, &m_err}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }
    void pump()
    {
        m_buffer += drain(m_out);
        m_errors += drain(m_err);
    }
    static QByteArray drain(int fd)
    {
        QByteArray got;
        char buf[4096];
        // Bounded: what does not fit is read on the next call.
        for (int i = 0; fd >= 0 && i < 64; ++i) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
            else if (!(n < 0 && errno == EINTR))
                break;
        }
        return got;
    }

    pid_t m_pid = 0;
    int m_in = -1, m_out = -1, m_err = -1;
    QByteArray m_buffer, m_errors;
    QStringList m_lines;
};

// A pair of connected pseudo-terminals made by socat: `a` and `b` are links.
class SocatPair {
public:
    bool start(const QString& dir)
    {
        a = QDir(dir).filePath(QStringLiteral("a"));
        b = QDir(dir).filePath(QStringLiteral("b"));
        if (!m_p.start(QStringLiteral("socat"), {QStringLiteral("-d"), QStringLiteral("-d"),
                                                 QStringLiteral("pty,raw,echo=0,link=") + a,
                                                 QStringLiteral("pty,raw,echo=0,link=") + b}))
            return false;
        return waitFor([&] { return QFile::exists(a) && QFile::exists(b); }, 5000);
    }
    void stop() { m_p.stop(); }
    QString a, b;

private:
    PeerProcess m_p;
};
