"""Whole-process cases of e2e.py in which something around the service stalls on purpose: the radio
stops reading the command connection, nobody reads the service's standard output, a capture file is
a FIFO whose reader never reads. In each the service must go on answering every packet at its pace
and end soon after SIGINT (it aims for 2 s and takes 1.1 to 1.5 s here; the test allows more for
a loaded machine, while a stop that waits on a stuck writer never ends at all).

cases(e2e) returns the cases for e2e.py's table; `e2e` is that module (its Run, check, Failure and
helpers), passed in so that both share one Failure class.
"""

import errno
import os
import select
import signal
import subprocess
import time

STOP_LIMIT_S = 5.0     # SIGINT to the end of the process (the stall held it for good)
STALL_GAP_MS = 3000.0  # a larger gap between two answers is a stall (the period is 5.333 ms; a
                       # stalled service stopped answering until its 5 s write time-out; the
                       # answers are timed by radio-sim, which a loaded machine can hold up for
                       # over a second)
RX_STREAM = "0x40000001"


def cases(e2e):
    check = e2e.check

    def answer_times(run):
        """Milliseconds of the service's acceptable receive packets, from packets.tsv."""
        times = []
        for line in run.text(os.path.join(run.record, "packets.tsv")).split("\n"):
            parts = line.split("\t")
            if len(parts) >= 8 and parts[1] == RX_STREAM and parts[7] == "ok":
                times.append(float(parts[0]))
        return times

    def event_ms(run, name):
        for line in run.text(os.path.join(run.record, "events.tsv")).split("\n"):
            parts = line.split("\t")
            if len(parts) >= 2 and parts[1] == name:
                return float(parts[0])
        raise e2e.Failure("radio-sim logged no %r event" % name)

    def wait_sim(run):
        """radio-sim ends after the service and writes its files. A connection it stopped reading
        never shows it the close, so it is told to end (SIGINT) when it does not end by itself."""
        try:
            run.sim.wait(timeout=3)
            return
        except subprocess.TimeoutExpired:
            run.sim.send_signal(signal.SIGINT)
        try:
            run.sim.wait(timeout=15)
        except subprocess.TimeoutExpired:
            raise e2e.Failure("radio-sim did not end after the service")

    def interrupt_within_limit(run):
        """SIGINT; the service must end within STOP_LIMIT_S, with code 1 (the orderly stop)."""
        started = time.time()
        run.interrupt_service()
        try:
            rc = run.service.wait(timeout=STOP_LIMIT_S + 10)
        except subprocess.TimeoutExpired:
            raise e2e.Failure("the service did not end within %.0f s of SIGINT" % (STOP_LIMIT_S + 10))
        took = time.time() - started
        print("SIGINT to exit: %.2f s (code %d)" % (took, rc))
        check(took <= STOP_LIMIT_S, "SIGINT took %.2f s to end the service (limit %.1f s)"
              % (took, STOP_LIMIT_S))
        check(rc == 1, "exit code %d after SIGINT, expected 1" % rc)

    def check_answers_continue(run, since_ms, at_least_ms, what):
        times = [t for t in answer_times(run) if t >= since_ms]
        check(times, "no answer after %s" % what)
        span = times[-1] - since_ms
        gaps = [b - a for a, b in zip(times, times[1:])]
        worst = max(gaps) if gaps else 0.0
        print("%s: %d answers over %.0f ms after it, largest gap %.1f ms" % (what, len(times), span, worst))
        check(span >= at_least_ms, "the answers stopped %.0f ms after %s (expected at least %.0f ms)"
              % (span, what, at_least_ms))
        check(worst <= STALL_GAP_MS, "a %.0f ms gap between answers after %s" % (worst, what))

    def case_radio_not_reading(run):
        """The radio stops reading the command connection, a flood of its commands fills the
        connection with answers, then an over comes in: the header report waits in its queue, the
        answers keep their pace, the over is followed to its end, SIGINT ends the service."""
        over = run.make_transmission("over", frames=21)  # short: it ends well before the time limit
        # 15000 commands, 50 per millisecond (so the simulator's own loop keeps its pace): their
        # answers fill the connection's buffers, which the kernel grows to a few hundred KB.
        scenario = ["1000 stop-reading"] + ["%d command no_such_command" % (1100 + i // 50)
                                            for i in range(15000)]
        run.start_sim(scenario, ["--small-tcp-buffers", "--rx-audio", over, "--rx-negate",
                                 "--rx-delay-ms", "1500"])
        run.start_service()
        e2e.ready_line(run)
        # The over starts 1.5 s after ready and ends about 0.7 s later, some 4 s before the
        # command connection's 5 s write limit (counted from about 1.1 s) could end the service.
        run.wait_line(r"CORVANE_DSTAR_DIAG event=rx_summary .* mycall=W1AW", 20)
        interrupt_within_limit(run)
        run.expect_line(r"stopping Traffic Cop: unspecified \.\.\.")
        wait_sim(run)
        # The header report falls about 0.6 s after the radio stopped reading; answers must go on
        # well past it (a scheduler stuck on the connection stops there).
        check_answers_continue(run, event_ms(run, "stop-reading"), 1500, "the radio stopped reading")

    def case_stdout_not_read(run):
        """Nobody reads the service's standard output: a flood of "help" commands fills the pipe
        many times over, yet the answers keep their pace and SIGINT ends the service."""
        run.start_sim(["1000 command help"] * 300)
        run.service = subprocess.Popen(run.service_command(), env=run.service_env({}),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT)
        run.wait_line(r"radio-sim: ready udpport=\d+", 40, path=run.sim_out)
        deadline = time.time() + 30
        while True:
            try:
                flood = event_ms(run, "command")
                break
            except e2e.Failure:
                check(time.time() < deadline, "the command flood never started")
                time.sleep(0.2)
        time.sleep(4)  # the stall under observation: four seconds with the pipe full
        interrupt_within_limit(run)
        output = run.service.stdout.read().decode("utf-8", "replace")
        with open(run.service_out, "w") as f:
            f.write(output)
        check("CORVANE_DV_READY" in output, "the start of the output was lost")
        check(len(output) >= 32768, "only %d bytes of output: the pipe never filled" % len(output))
        wait_sim(run)
        check_answers_continue(run, flood, 3000, "the output stalled")

    def case_capture_fifo(run):
        """The receive capture is a FIFO whose reader never reads: the scheduler goes on, the
        metadata capture (another file) is written up to the stop, the FIFO holds the start of
        the capture, SIGINT ends the service and says which capture it had to leave behind."""
        fifo = os.path.join(run.work, "rx.fifo")
        meta = os.path.join(run.work, "rx_meta.csv")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # opened, never read until the end
        try:
            run.start_sim()
            run.start_service(env={"CORVANE_DSTAR_CAPTURE_RX_PATH": fifo,
                                   "CORVANE_DSTAR_CAPTURE_RX_META_PATH": meta})
            e2e.ready_line(run)
            ready_wall = time.time()
            # 96 KB of samples a second fill the pipe, the stream buffer and the queue within
            # seconds; the drop line says so. The stall is watched for two seconds after it (or
            # until 25 s after ready when the line never comes), then the stop must still work.
            dropped = r"CORVANE_DSTAR_DIAG capture_queue_dropped file=rx count=\d+ total=\d+"
            try:
                run.wait_line(dropped, 25)
            except e2e.Failure:
                pass
            time.sleep(2)
            stalled_ms = (time.time() - ready_wall) * 1000
            interrupt_within_limit(run)
            run.expect_line(dropped)
            # The metric lines carry the total of the dropped capture records.
            run.expect_line(r"CORVANE_DV_METRIC v=2 .* capture_drops=[1-9]\d*")
            run.expect_line(r"CORVANE_DSTAR_DIAG capture_close_timeout file=rx waited_ms=300")
            closed = run.wait_line(r"CORVANE_DSTAR_DIAG metadata_capture_close direction=rx "
                                   r"packets=\d+ samples=\d+", 1)
            wait_sim(run)
            ready = event_ms(run, "ready")
            # Answered up to the SIGINT (less a second for the ready line's detection).
            check_answers_continue(run, ready, stalled_ms - 1000, "the capture started")
            packets = int(closed.split("packets=")[1].split()[0])
            lines = run.text(meta).count("\n") - 1
            check(lines == packets, "metadata file has %d lines for %d packets" % (lines, packets))
            answers = len(answer_times(run))
            # The close comes after the stop's second of grace and waits 0.3 s for the FIFO: the
            # answers of those 0.3 s (56 packets) are not in the file.
            check(packets >= answers - 100, "metadata of %d packets, %d answered" % (packets, answers))
            data = b""
            while True:
                try:
                    piece = os.read(reader, 65536)
                except BlockingIOError:
                    break
                if not piece:
                    break
                data += piece
            check(len(data) >= 32768 and len(data) % 4 == 0,
                  "the FIFO holds %d bytes of the capture" % len(data))
        finally:
            os.close(reader)

    def read_until(stream_fd, needle, at_least, timeout):
        """Reads a pipe's bytes until they hold `needle` and at least `at_least` bytes."""
        data = b""
        deadline = time.time() + timeout
        while needle not in data or len(data) < at_least:
            check(time.time() < deadline, "%d bytes read in %d s, %r not among them"
                  % (len(data), timeout, needle))
            ready, _, _ = select.select([stream_fd], [], [], 0.2)
            if not ready:
                continue
            try:
                piece = os.read(stream_fd, 65536)
            except BlockingIOError:
                continue
            check(piece, "the writer closed the pipe after %d bytes" % len(data))
            data += piece
        return data

    def check_alive_then_interrupt(run, ready_wall, what):
        """The service outlived the reader's close; it answered up to the SIGINT, which ends it
        with code 1."""
        check(run.service.poll() is None,
              "the service ended (code %s) after %s" % (run.service.returncode, what))
        lived_ms = (time.time() - ready_wall) * 1000
        interrupt_within_limit(run)
        wait_sim(run)
        # Answered up to the SIGINT (less a second for the ready line's detection).
        check_answers_continue(run, event_ms(run, "ready"), lived_ms - 1000, what)

    def case_stdout_reader_gone(run):
        """The client reads standard output up to the ready line and then closes its end of the
        pipe: every later line fails with EPIPE, the service goes on answering and SIGINT ends
        it with code 1."""
        run.start_sim()
        run.service = subprocess.Popen(run.service_command(), env=run.service_env({}),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT)
        output = read_until(run.service.stdout.fileno(), b"CORVANE_DV_READY", 0, 40)
        ready_wall = time.time()
        run.service.stdout.close()
        with open(run.service_out, "wb") as f:
            f.write(output)
        # Metric lines go out every second while packets come: each write after the close fails.
        time.sleep(3)
        check_alive_then_interrupt(run, ready_wall, "standard output's reader closed it")

    def case_capture_reader_gone(run):
        """The receive capture is a FIFO whose reader reads some of it and then closes it: the
        capture's next write fails with EPIPE, the capture is dropped with its line, the service
        goes on answering and SIGINT ends it with code 1."""
        fifo = os.path.join(run.work, "rx.fifo")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            run.start_sim()
            run.start_service(env={"CORVANE_DSTAR_CAPTURE_RX_PATH": fifo})
            e2e.ready_line(run)
            ready_wall = time.time()
            # 96 KB a second, flushed once a second: 100 KB arrive within a few seconds.
            read_until(reader, b"", 100000, 30)
        finally:
            os.close(reader)
        run.wait_line(r"CORVANE_DSTAR_DIAG sample_capture_write_failed expected=\d+ written=\d+ "
                      r"errno=%d" % errno.EPIPE, 20)
        time.sleep(2)
        check_alive_then_interrupt(run, ready_wall, "the capture's reader closed the FIFO")
        run.expect_no_line(r"CORVANE_DSTAR_DIAG sample_capture_close direction=rx .*")

    return {
        "stdout_reader_gone": case_stdout_reader_gone,
        "capture_reader_gone": case_capture_reader_gone,
        "radio_not_reading": case_radio_not_reading,
        "stdout_not_read": case_stdout_not_read,
        "capture_fifo": case_capture_fifo,
    }
