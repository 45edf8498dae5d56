#!/usr/bin/env python3
"""Checks the Kubernetes manifests of deploy/k8s, as kustomize builds them,
without a cluster: each object against the shape of the fields the kit uses
(names, types, required fields, no unknown fields), then the references
between objects that a cluster would only show by misbehaving.

    kubectl kustomize deploy/k8s | python3 scripts/check_manifests.py

Prints one line per problem and exits 1 when there is any. The shapes below
cover the fields the kit uses, not all of Kubernetes: a field added to the
manifests must be added here too (after checking its name and type in the
Kubernetes API reference).
"""

import sys

import yaml

# A shape is a type, a dict of field -> shape (a "!" after the name: the
# field is required), or a one-element list: a list of that shape.
LABELS = {"*": str}
SELECTOR = {"matchLabels!": LABELS}
METADATA = {"name!": str, "labels": LABELS}
HTTP_PROBE = {
    "httpGet!": {"path!": str, "port!": (int, str)},
    "periodSeconds": int,
    "failureThreshold": int,
    "timeoutSeconds": int,
}
QUANTITIES = {"cpu": (str, int), "memory": str}
CONTAINER = {
    "name!": str,
    "image!": str,
    "args": [str],
    "ports": [{"name": str, "containerPort!": int}],
    "readinessProbe": HTTP_PROBE,
    "livenessProbe": HTTP_PROBE,
    "lifecycle": {"preStop": {"exec!": {"command!": [str]}}},
    "resources": {"requests": QUANTITIES, "limits": QUANTITIES},
    "securityContext": {
        "allowPrivilegeEscalation": bool,
        "readOnlyRootFilesystem": bool,
        "capabilities": {"drop": [str]},
    },
    "volumeMounts": [{"name!": str, "mountPath!": str, "readOnly": bool}],
}
POD_SPEC = {
    "automountServiceAccountToken": bool,
    "terminationGracePeriodSeconds": int,
    "securityContext": {
        "runAsNonRoot": bool,
        "runAsUser": int,
        "runAsGroup": int,
        "seccompProfile": {"type!": str},
    },
    "topologySpreadConstraints": [
        {
            "maxSkew!": int,
            "topologyKey!": str,
            "whenUnsatisfiable!": str,
            "labelSelector": SELECTOR,
        }
    ],
    "containers!": [CONTAINER],
    "volumes": [
        {
            "name!": str,
            "persistentVolumeClaim": {"claimName!": str, "readOnly": bool},
        }
    ],
}
KINDS = {
    ("apps/v1", "Deployment"): {
        "replicas": int,
        "selector!": SELECTOR,
        "strategy": {
            "type": str,
            "rollingUpdate": {"maxUnavailable": (int, str), "maxSurge": (int, str)},
        },
        "template!": {"metadata!": {"labels!": LABELS}, "spec!": POD_SPEC},
    },
    ("v1", "Service"): {
        "type": str,
        "selector!": LABELS,
        "ports!": [{"name": str, "port!": int, "targetPort": (int, str)}],
    },
    ("autoscaling/v2", "HorizontalPodAutoscaler"): {
        "scaleTargetRef!": {"apiVersion!": str, "kind!": str, "name!": str},
        "minReplicas": int,
        "maxReplicas!": int,
        "metrics": [
            {
                "type!": str,
                "resource": {
                    "name!": str,
                    "target!": {"type!": str, "averageUtilization": int},
                },
            }
        ],
        "behavior": {"scaleDown": {"stabilizationWindowSeconds": int}},
    },
    ("policy/v1", "PodDisruptionBudget"): {
        "minAvailable": (int, str),
        "maxUnavailable": (int, str),
        "selector!": SELECTOR,
    },
}
# How long the server may take to drain after SIGTERM.
DRAIN_SECONDS = 10


def shape_problems(value, shape, where):
    if isinstance(shape, dict):
        if not isinstance(value, dict):
            return [f"{where}: a mapping was expected"]
        problems = []
        fields = {name.rstrip("!"): sub for name, sub in shape.items()}
        for name in shape:
            if name.endswith("!") and name[:-1] not in value:
                problems.append(f"{where}.{name[:-1]}: missing")
        for name, sub in value.items():
            if name in fields:
                problems += shape_problems(sub, fields[name], f"{where}.{name}")
            elif "*" in fields:
                problems += shape_problems(sub, fields["*"], f"{where}.{name}")
            else:
                problems.append(f"{where}.{name}: not a field this check knows")
        return problems
    if isinstance(shape, list):
        if not isinstance(value, list):
            return [f"{where}: a list was expected"]
        return [p for i, item in enumerate(value) for p in shape_problems(item, shape[0], f"{where}[{i}]")]
    # bool is an int in Python; neither stands for the other here.
    if isinstance(value, bool) != (shape is bool or (isinstance(shape, tuple) and bool in shape)):
        return [f"{where}: {value!r} has the wrong type"]
    if not isinstance(value, shape):
        return [f"{where}: {value!r} has the wrong type"]
    return []


def selects(selector, labels):
    return bool(selector) and all(labels.get(k) == v for k, v in selector.items())


def reference_problems(objects):
    """The links between the objects: selectors, ports, the scale target."""
    problems = []
    deployments = {o["metadata"]["name"]: o for o in objects if o["kind"] == "Deployment"}
    hpas = [o for o in objects if o["kind"] == "HorizontalPodAutoscaler"]
    scaled = {h["spec"]["scaleTargetRef"]["name"] for h in hpas}
    pod_labels = []
    for name, d in deployments.items():
        spec = d["spec"]
        labels = spec["template"]["metadata"]["labels"]
        pod_labels.append(labels)
        pod = spec["template"]["spec"]
        if not selects(spec["selector"]["matchLabels"], labels):
            problems.append(f"Deployment {name}: its selector does not select its pods")
        if name in scaled and "replicas" in spec:
            problems.append(f"Deployment {name}: replicas is set, but an autoscaler owns the count")
        volumes = {v["name"] for v in pod.get("volumes", [])}
        for c in pod["containers"]:
            ports = {p.get("name") for p in c.get("ports", [])} | {p["containerPort"] for p in c.get("ports", [])}
            for probe in ("readinessProbe", "livenessProbe"):
                if probe in c and c[probe]["httpGet"]["port"] not in ports:
                    problems.append(f"Deployment {name}: {probe} names a port the container lacks")
            for m in c.get("volumeMounts", []):
                if m["name"] not in volumes:
                    problems.append(f"Deployment {name}: volume {m['name']} is mounted but not declared")
            command = c.get("lifecycle", {}).get("preStop", {}).get("exec", {}).get("command", [])
            pause = int(command[1]) if command[:1] == ["/bin/sleep"] and len(command) == 2 else 0
            grace = pod.get("terminationGracePeriodSeconds", 30)
            if grace <= pause + DRAIN_SECONDS:
                problems.append(
                    f"Deployment {name}: a grace period of {grace}s leaves no room for the "
                    f"{pause}s preStop pause and the {DRAIN_SECONDS}s drain"
                )
            if "cpu" not in c.get("resources", {}).get("requests", {}) and name in scaled:
                problems.append(f"Deployment {name}: CPU utilisation needs a CPU request")
    container_ports = {
        p.get("name")
        for d in deployments.values()
        for c in d["spec"]["template"]["spec"]["containers"]
        for p in c.get("ports", [])
    }
    for o in objects:
        name = f"{o['kind']} {o['metadata']['name']}"
        if o["kind"] == "Service":
            if not any(selects(o["spec"]["selector"], labels) for labels in pod_labels):
                problems.append(f"{name}: its selector selects no pods")
            for p in o["spec"]["ports"]:
                if isinstance(p.get("targetPort"), str) and p["targetPort"] not in container_ports:
                    problems.append(f"{name}: targetPort {p['targetPort']} is no container port")
        elif o["kind"] == "PodDisruptionBudget":
            if not any(selects(o["spec"]["selector"]["matchLabels"], labels) for labels in pod_labels):
                problems.append(f"{name}: its selector selects no pods")
            if ("minAvailable" in o["spec"]) == ("maxUnavailable" in o["spec"]):
                problems.append(f"{name}: set exactly one of minAvailable and maxUnavailable")
        elif o["kind"] == "HorizontalPodAutoscaler":
            ref = o["spec"]["scaleTargetRef"]
            if (ref["apiVersion"], ref["kind"]) != ("apps/v1", "Deployment") or ref["name"] not in deployments:
                problems.append(f"{name}: scales {ref['kind']} {ref['name']}, which is not here")
            if o["spec"].get("minReplicas", 1) > o["spec"]["maxReplicas"]:
                problems.append(f"{name}: minReplicas is above maxReplicas")
    return problems


def main():
    objects = [o for o in yaml.safe_load_all(sys.stdin) if o is not None]
    problems = []
    for i, o in enumerate(objects):
        key = (o.get("apiVersion"), o.get("kind")) if isinstance(o, dict) else None
        if key not in KINDS:
            problems.append(f"object {i}: {key} is not a kind this check knows")
            continue
        where = f"{o['kind']} {o.get('metadata', {}).get('name', i)}"
        top = {"apiVersion!": str, "kind!": str, "metadata!": METADATA, "spec!": KINDS[key]}
        problems += shape_problems(o, top, where)
    kinds = {o["kind"] for o in objects if isinstance(o, dict)}
    for kind in ("Deployment", "Service", "HorizontalPodAutoscaler", "PodDisruptionBudget"):
        if kind not in kinds:
            problems.append(f"no {kind} among the manifests")
    if not problems:
        problems = reference_problems(objects)
    for p in problems:
        print(p)
    print(f"{len(objects)} objects checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
