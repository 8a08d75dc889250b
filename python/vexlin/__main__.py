from vexlin.cli import main

raise SystemExit(main())
