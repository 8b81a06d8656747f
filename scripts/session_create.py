# Creates one session of the agent and prints it as one JSON line.
import sys
import os
import json
import asyncio
from pathlib import Path

velmir_path = __VELMIR_PATH__
if os.path.exists(velmir_path):
    sys.path.insert(0, str(Path(velmir_path).parent))
else:
    for fallback in (os.path.expanduser("~/PycharmProjects/velmir_local"), os.path.expanduser("~/velmir")):
        if os.path.exists(fallback):
            sys.path.insert(0, fallback)
            break

work_dir = __WORK_DIR__
os.environ["VELMIR_WORK_DIR"] = work_dir


def make_private_dirs(path):
    # Each missing folder owner-only whatever the umask; mkdir never follows a link at its own name, so
    # nothing is created where a link points. The agent only reads skills from it: a folder that cannot
    # be made (a link or a file in the way) does not stop the session.
    missing = []
    at = os.path.abspath(path)
    while not os.path.lexists(at):
        missing.append(at)
        at = os.path.dirname(at)
    for folder in reversed(missing):
        try:
            os.mkdir(folder, 0o700)
        except OSError:
            return


make_private_dirs(os.path.join(work_dir, "skills"))


async def main():
    try:
        from velmir.utils.session_manager import SessionManager

        sm = SessionManager(Path(__PROJECT_PATH__))
        session_id = await sm.create_session(__TITLE__)
        entry = sm.sessions_index[session_id]
        print(json.dumps({
            "sessionId": session_id,
            "session_id": session_id,
            "title": entry.title,
            "createdAt": entry.created_at,
            "lastActivity": entry.last_activity,
            "status": entry.status,
        }), flush=True)
    except Exception as e:
        print(json.dumps({"error": str(e)}), flush=True)


asyncio.run(main())
