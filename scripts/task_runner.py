# Runs one task of the agent and reports on standard output, one JSON object per line.
import sys
import os
import json
import asyncio
import warnings


def take_run_tag():
    # Descriptor 3 holds this run's tag, which proves the lines below are the client's own. It is read
    # and closed before the agent is imported, so no process the agent starts can learn it.
    chunks = []
    try:
        # Written whole before this process started: never wait on a descriptor someone else left open.
        os.set_blocking(3, False)
        while True:
            chunk = os.read(3, 64)
            if not chunk:
                break
            chunks.append(chunk)
    except OSError:
        return ""
    finally:
        try:
            os.close(3)
        except OSError:
            pass
    return b"".join(chunks).decode("ascii", "replace")


RUN_TAG = take_run_tag()

warnings.filterwarnings("ignore", category=ResourceWarning, message="unclosed transport")
from pathlib import Path

velmir_path = __VELMIR_PATH__
if os.path.exists(velmir_path):
    sys.path.insert(0, str(Path(velmir_path).parent))
else:
    for fallback in (os.path.expanduser("~/PycharmProjects/velmir_local"), os.path.expanduser("~/velmir")):
        if os.path.exists(fallback):
            sys.path.insert(0, fallback)
            break

DEFAULT_INIT_MD = __DEFAULT_INIT_MD__
task_text = __TASK__


def emit(obj):
    print(json.dumps(obj), flush=True)


def emit_state(obj):
    # Events that end the task or change its session; the client believes them only with the tag.
    obj["run_tag"] = RUN_TAG
    emit(obj)


def create_init_md(path, text):
    # Exclusive creation that follows no link: a link at init.md, dangling or not, is an init.md the
    # project already has. Any failure leaves the task to run without one.
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
    except OSError:
        return False
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as out:
            out.write(text)
        return True
    except Exception:
        try:
            os.unlink(path)
        except OSError:
            pass
        return False


async def main():
    try:
        from velmir.core.main_agent import MainAgent
        from velmir.utils.context_manager import ContextManager
        from velmir.utils.safety import create_safety_guard
        from velmir.utils.runtime_info import get_runtime_info
        from velmir.config import settings

        work_dir = Path(__PROJECT_PATH__)

        info = {"type": "runtime_info"}
        info.update(get_runtime_info())
        emit(info)

        init_md = work_dir / "init.md"
        if not os.path.lexists(init_md):
            try:
                import velmir

                text = (Path(velmir.__file__).parent / "init.md").read_text(encoding="utf-8")
            except Exception:
                text = DEFAULT_INIT_MD
            if create_init_md(init_md, text):
                emit({"type": "output", "content": "Created default init.md"})

        agent = MainAgent(
            project_path=work_dir,
            context_manager=ContextManager(str(work_dir)),
            safety_guard=create_safety_guard(work_dir, interactive=False),
            model_config=settings.DEFAULT_MODEL,
        )

        session_id = __SESSION_ID__
        if session_id:
            ok = await agent.session_manager.switch_session(session_id)
            if ok:
                emit_state({"type": "session_switched", "session_id": session_id})
            else:
                sid = await agent.session_manager.create_session(task_text)
                emit_state({"type": "session_created", "session_id": sid})
        else:
            sid = await agent.session_manager.create_session(task_text)
            emit_state({"type": "session_created", "session_id": sid})

        result = await agent.execute(task_text)

        if result.get("status") == "completed":
            emit_state({
                "type": "done",
                "session_id": session_id,
                "result": {"status": "completed", "iterations": result.get("iterations", 0)},
            })
        else:
            if "error" in result:
                message = result["error"]
            elif "final_thought" in result:
                message = result["final_thought"]
            else:
                message = "Unknown error"
            emit_state({"type": "error", "session_id": session_id, "message": message})
    except Exception as e:
        import traceback

        # session_id is unset when the agent could not even be prepared: this handler then fails too,
        # and both tracebacks reach standard error, where the client reports them.
        emit_state({"type": "error", "session_id": session_id, "message": str(e), "traceback": traceback.format_exc()})
    finally:
        import gc

        gc.collect()


asyncio.run(main())
